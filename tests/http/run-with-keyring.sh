#!/bin/sh
# Runs one test program inside a D-Bus session of its own, with a Secret Service
# (gnome-keyring) whose login keyring lives in a temporary home and is unlocked.
# ZB_TEST_KEYRING_STARTED tells the test that a keyring should answer: one that
# does not is a fault of this wrapper or of the keyring, not a reason to skip.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export ZB_TEST_KEYRING_STARTED=1
exec dbus-run-session -- sh -c '
    printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' run-with-keyring "$@"
