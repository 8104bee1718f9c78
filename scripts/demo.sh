#!/usr/bin/env bash
# Sets everything up, then runs the reporter's main job.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
echo "The reporter's pieces are built in $root/build; the demo arrives with the application."
