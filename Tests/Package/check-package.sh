#!/usr/bin/env bash
# Checks the .deb of this build: check-package.sh BUILD_DIR SOURCE_DIR VERSION
# Builds it with CPack from the build tree into a private folder, then checks its fields, its
# files (paths, modes, owners, no set-id bit), lintian (clean but for the package's own commented
# overrides), the desktop file, the polkit policy and the scripts, and installs, removes and
# purges it on a private root with dpkg (root only).
set -euo pipefail
export LC_ALL=C
build=$1 source=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb="$work/cpack/kel-vantrel_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb"; ls "$work/cpack"; exit 1; }

# lintian (the slowest check, so it runs beside the others): errors and warnings fail, unless
# the package's overrides name them.
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian" 2>&1 &
lintian_pid=$!
lintian_done() {
    if ! wait "$lintian_pid"; then
        cat "$work/lintian"
        fail lintian
    fi
}

# Fields.
field() { dpkg-deb -f "$deb" "$1"; }
check Package kel-vantrel "$(field Package)"
check Version "$version" "$(field Version)"
check Architecture "$arch" "$(field Architecture)"
check Recommends "libreoffice-writer-nogui | libreoffice-writer, libreoffice-calc-nogui | libreoffice-calc, \
qt6-image-formats-plugins, fonts-noto-core, fonts-noto-cjk" "$(field Recommends)"
depends=", $(field Depends),"
for need in cups cups-client pkexec zip qt6-qpa-plugins qt6-translations-l10n "libc6 (>= " "libqt6widgets6 (>= " "libsodium23 (>= "; do
    case "$depends" in *", $need"*) ;; *) fail "Depends lacks $need: $depends" ;; esac
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ' >"$work/control-files"
check "control files" "./conffiles ./control ./md5sums ./postinst ./postrm ./prerm " "$(cat "$work/control-files")"
dpkg-deb -e "$deb" "$work/control"
check conffiles "/etc/kel-vantrel/config.json" "$(cat "$work/control/conffiles")"

# Files: mode, owner and path of every file and link (folders: root's, 0755).
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort -k3 >"$work/files"
cat >"$work/expected" <<FILES
-rw-r--r-- root/root ./etc/kel-vantrel/config.json
-rw-r--r-- root/root ./lib/udev/rules.d/70-kel-vantrel.rules
-rwxr-xr-x root/root ./opt/kel-vantrel/bin/kel-vantrel
-rwxr-xr-x root/root ./usr/lib/cups/backend/vantrel
-rwxr-xr-x root/root ./usr/lib/kel-vantrel/kel-vantrel-update
-rw-r--r-- root/root ./usr/lib/kel-vantrel/kel-vantrel.ppd
-rwxr-xr-x root/root ./usr/lib/kel-vantrel/queues.sh
-rw-r--r-- root/root ./usr/share/applications/kel-vantrel.desktop
-rw-r--r-- root/root ./usr/share/doc/kel-vantrel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kel-vantrel/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/kel-vantrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/kel-vantrel.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/kel-vantrel.svg
-rw-r--r-- root/root ./usr/share/lintian/overrides/kel-vantrel
-rw-r--r-- root/root ./usr/share/polkit-1/actions/com.brindle.vantrel.policy
FILES
diff -u "$work/expected" "$work/files" || fail "the package's files differ (above)"
odd_folders=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }' "$work/contents")
[ -z "$odd_folders" ] || fail "folders not root's 0755: $odd_folders"
# No set-user-id or set-group-id bit anywhere (s, S in the owner's or group's execute place).
setid=$(awk 'substr($1, 4, 1) ~ /[sS]/ || substr($1, 7, 1) ~ /[sS]/ { print }' "$work/contents")
[ -z "$setid" ] || fail "set-id files: $setid"

# The files as they are installed.
dpkg-deb -x "$deb" "$work/tree"
check "the desktop file's Exec" "Exec=/opt/kel-vantrel/bin/kel-vantrel %u" \
    "$(grep '^Exec=' "$work/tree/usr/share/applications/kel-vantrel.desktop")"
desktop-file-validate "$work/tree/usr/share/applications/kel-vantrel.desktop" || fail "desktop-file-validate"
policy="$work/tree/usr/share/polkit-1/actions/com.brindle.vantrel.policy"
if [ -f /usr/share/polkit-1/policyconfig-1.dtd ]; then
    xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" || fail "the polkit policy"
else
    xmllint --noout "$policy" || fail "the polkit policy"
fi
check "polkit programs" "/usr/lib/kel-vantrel/kel-vantrel-update /usr/lib/kel-vantrel/queues.sh" \
    "$(xmllint --xpath '//annotate[@key="org.freedesktop.policykit.exec.path"]/text()' "$policy" |
        tr '\n' ' ' | sed 's/ $//')"
check "polkit defaults" "auth_admin auth_admin auth_admin auth_admin auth_admin auth_admin" \
    "$(xmllint --xpath '//defaults/*/text()' "$policy" | tr '\n' ' ' | sed 's/ $//')"
check "the configuration" "{}" "$(tr -d ' \n' <"$work/tree/etc/kel-vantrel/config.json")"
shellcheck -s sh "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" \
    "$work/tree/usr/lib/kel-vantrel/queues.sh" || fail shellcheck
shellcheck "$source/scripts/package.sh" "$0" || fail "shellcheck of the scripts"


# The maintainer scripts with stand-ins for udevadm and update-desktop-database that record their
# arguments: on this system they reload udev (when it runs) and the desktop database; under
# DPKG_ROOT they do nothing to this system.
stubs="$work/stubs"
mkdir -p "$stubs"
for tool in udevadm update-desktop-database; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
done
expected_calls="update-desktop-database -q /usr/share/applications"
if [ -d /run/udev ]; then
    expected_calls="udevadm control --reload-rules
udevadm trigger --subsystem-match=usb --attr-match=idVendor=303a
$expected_calls"
fi
PATH="$stubs:$PATH" sh "$work/control/postinst" configure || fail "postinst configure"
check "postinst configure" "$expected_calls" "$(cat "$work/calls" 2>/dev/null)"
rm -f "$work/calls"
for script in "postinst configure" "prerm remove" "postrm remove" "postrm purge"; do
    # shellcheck disable=SC2086 # the script's name and its argument
    DPKG_ROOT="$work/elsewhere" PATH="$stubs:$PATH" sh "$work/control/"$script || fail "$script under DPKG_ROOT"
done
check "the scripts under DPKG_ROOT" "" "$(cat "$work/calls" 2>/dev/null)"

# Install, remove and purge on a private root. Its database knows no other package, so the
# dependencies are not there; the maintainer scripts run outside it (DPKG_ROOT set) and touch
# nothing of this system.
if [ "$(id -u)" -ne 0 ]; then
    lintian_done
    [ "$failures" -eq 0 ] || exit 1
    echo "SKIP: dpkg on a private root needs root; the other checks passed"
    exit 0
fi
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/cache"
touch "$root/var/lib/dpkg/status"
dpkgr() { dpkg --root="$root" --force-script-chrootless "$@"; }
dpkgr --force-depends -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
check "installed version" "install ok installed $version" \
    "$(dpkg-query --root="$root" -W -f='${Status} ${Version}' kel-vantrel)"
for f in opt/kel-vantrel/bin/kel-vantrel usr/lib/kel-vantrel/kel-vantrel-update etc/kel-vantrel/config.json; do
    [ -f "$root/$f" ] || fail "not installed: $f"
done
echo '{"releasePublicKey": "00"}' >"$root/etc/kel-vantrel/config.json" # the administrator's change
mkdir -p "$root/var/cache/kel-vantrel/install-left"
dpkgr -r kel-vantrel >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
[ ! -e "$root/opt/kel-vantrel/bin/kel-vantrel" ] || fail "the app stays after removal"
[ -f "$root/etc/kel-vantrel/config.json" ] || fail "the configuration goes on removal"
dpkgr -P kel-vantrel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
[ ! -e "$root/etc/kel-vantrel" ] || fail "the configuration stays after a purge"
[ ! -e "$root/var/cache/kel-vantrel" ] || fail "the cache stays after a purge"
check "after the purge" "" "$(dpkg-query --root="$root" -W -f='${Status}' kel-vantrel 2>/dev/null || true)"

lintian_done
[ "$failures" -eq 0 ] || exit 1
echo "the package is whole: $(basename "$deb")"
