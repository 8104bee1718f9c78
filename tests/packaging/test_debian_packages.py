#!/usr/bin/python3
"""The Debian packages CPack builds from this build: each holds its own files and no other's, depends on what it
needs at run time (Qt's X11 and Wayland platform plugins for the reporter, the library for its development files),
unpacks into a tree whose pkg-config file, service unit and manual pages name the packaged paths, and, where
systemd-analyze and lintian are installed, has a sound unit and no error of lintian's.

Usage: test_debian_packages.py path/to/cpack path/to/CPackConfig.cmake VERSION
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_checks import check, finish  # noqa: E402

LIBRARY = "libcrash-reporter-client0"
DEVELOPMENT = "libcrash-reporter-client-dev"
# The files each package must hold (others may come with them: the library's symbolic links, the CMake package's
# per-configuration file).
EXPECTED = {
    "crash-reporter": ["/usr/libexec/crash-reporter", "/usr/share/man/man1/crash-reporter.1.gz",
                       "/usr/share/doc/crash-reporter/copyright"],
    LIBRARY: ["/usr/lib/libcrash-reporter-client.so.0", "/usr/share/doc/%s/copyright" % LIBRARY],
    DEVELOPMENT: ["/usr/include/crash-reporter-client/ZBCrashReporterClient.h",
                  "/usr/include/crash-reporter-client/ZBCrashReporter.h", "/usr/lib/libcrash-reporter-client.so",
                  "/usr/lib/pkgconfig/crash-reporter-client.pc",
                  "/usr/lib/cmake/CrashReporterClient/CrashReporterClientConfig.cmake"],
    "crash-report-collector": ["/usr/bin/crash-report-collector",
                               "/usr/lib/systemd/system/crash-report-collector.service",
                               "/usr/share/man/man1/crash-report-collector.1.gz"],
}


def run(*arguments, **options):
    return subprocess.run(arguments, capture_output=True, text=True, **options)


# A build for /usr puts libraries into the multiarch folder, one for another prefix into lib.
MULTIARCH = re.compile(r"^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/")


def files_of(package):
    """The mode of each file (not folder) that `dpkg-deb -c` lists, by its path with the multiarch folder left
    out."""
    listing = run("dpkg-deb", "-c", package).stdout.splitlines()
    entries = {}
    for line in listing:
        fields = line.split(None, 5)
        path = MULTIARCH.sub("/usr/lib/", fields[5].split(" -> ")[0].lstrip("."))
        if not path.endswith("/"):
            entries[path] = fields[0]
    return entries


def field(package, name):
    return run("dpkg-deb", "-f", package, name).stdout.strip()


def depends(package):
    return [entry.strip() for entry in field(package, "Depends").split(",") if entry.strip()]


def control_file(package, name):
    found = run("dpkg-deb", "--info", package, name)
    return found.stdout if found.returncode == 0 else None


def main():
    cpack, config, version = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as output:
        built = run(cpack, "-G", "DEB", "--config", config, "-B", output)
        if not check(built.returncode == 0, "CPack builds the packages"):
            print(built.stdout + built.stderr)
            return
        debs = {}
        for path in glob.glob(os.path.join(output, "*.deb")):
            debs[field(path, "Package")] = path
        if not check(sorted(debs) == sorted(EXPECTED), "one package each: %s" % sorted(debs)):
            return
        full_version = field(debs["crash-reporter"], "Version")
        check(full_version.startswith(version + "-"), "the packages carry the project's version (%s)" % full_version)

        contents = {name: files_of(path) for name, path in debs.items()}
        for name, wanted in EXPECTED.items():
            missing = [path for path in wanted if path not in contents[name]]
            check(not missing, "%s holds its files (missing: %s)" % (name, missing))
        owners = {}
        for name, entries in contents.items():
            for path in entries:
                owners.setdefault(path, []).append(name)
        shared = {path: names for path, names in owners.items() if len(names) > 1}
        check(not shared, "no file is in two packages (%s)" % shared)
        for name, program in (("crash-reporter", "/usr/libexec/crash-reporter"),
                              ("crash-report-collector", "/usr/bin/crash-report-collector")):
            check(contents[name].get(program, "").startswith("-rwxr-xr-x"), "%s is an executable file" % program)
        check(not any(path.startswith("/usr/include") for path in contents[LIBRARY]),
              "the run-time library package has no headers")

        reporter = depends(debs["crash-reporter"])
        check("qt6-wayland" in reporter, "the reporter depends on Qt's Wayland platform plugin: %s" % reporter)
        # Qt's X11 platform plugin ships with libqt6gui6.
        check(any(entry.startswith("libqt6gui6") for entry in reporter), "the reporter depends on libqt6gui6")
        check(any(entry.startswith("libqt6widgets6") for entry in reporter),
              "the reporter's library dependencies are read from the binary")
        development = depends(debs[DEVELOPMENT])
        check("%s (= %s)" % (LIBRARY, full_version) in development,
              "the development files depend on the library of their own version: %s" % development)
        shlibs = control_file(debs[LIBRARY], "shlibs") or ""
        check("libcrash-reporter-client 0 %s (>= %s)" % (LIBRARY, full_version) in shlibs,
              "the library tells which package provides it: %r" % shlibs)
        check("ldconfig" in (control_file(debs[LIBRARY], "triggers") or ""), "the library activates ldconfig")

        root = os.path.join(output, "root")
        for path in debs.values():
            run("dpkg-deb", "-x", path, root, check=True)
        unpacked_library = os.path.dirname(os.path.dirname(
            glob.glob(os.path.join(root, "usr/lib/**/pkgconfig/crash-reporter-client.pc"), recursive=True)[0]))
        pkgconfig = run("pkg-config", "--variable=libdir", "crash-reporter-client",
                        env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(unpacked_library, "pkgconfig")))
        check(os.path.realpath(pkgconfig.stdout.strip()) == os.path.realpath(unpacked_library),
              "the pkg-config file names the packaged library folder (%s)" % pkgconfig.stdout.strip())
        with open(os.path.join(root, "usr/lib/systemd/system/crash-report-collector.service")) as unit:
            service = unit.read()
        check("ExecStart=/usr/bin/crash-report-collector " in service, "the service starts the packaged program")
        check("StateDirectory=crash-report-collector" in service
              and "--data-dir /var/lib/crash-report-collector" in service,
              "the service keeps its reports under /var/lib")
        if shutil.which("systemd-analyze"):
            # Checked where it was unpacked: the unit with its program's path moved there.
            checked_unit = os.path.join(output, "crash-report-collector.service")
            with open(checked_unit, "w") as unit:
                unit.write(service.replace("ExecStart=/usr/", "ExecStart=%s/usr/" % root))
            verified = run("systemd-analyze", "verify", "--man=no", checked_unit)
            check(verified.returncode == 0 and not verified.stderr.strip(),
                  "systemd-analyze finds the service unit sound: %s" % verified.stderr.strip())
        else:
            print("SKIP   systemd-analyze is not installed: the service unit is not verified")
        for page, name in (("crash-reporter.1.gz", "crash-reporter"),
                           ("crash-report-collector.1.gz", "crash-report-collector")):
            with gzip.open(os.path.join(root, "usr/share/man/man1", page), "rt") as manual:
                text = manual.read()
            check(".SH NAME" in text and name in text and "\\-\\-help" in text,
                  "the manual page of %s is its --help" % name)

        if shutil.which("lintian"):
            linted = run("lintian", *debs.values())
            errors = [line for line in linted.stdout.splitlines() if line.startswith("E:")]
            check(not errors, "lintian finds no error: %s" % errors)
        else:
            print("SKIP   lintian is not installed: the packages are not linted")


if __name__ == "__main__":
    main()
    finish()
