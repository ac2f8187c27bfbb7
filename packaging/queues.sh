#!/bin/sh
# Sets up (install) or removes (uninstall) the KEL VANTREL print queue, whose jobs the
# vantrel backend hands to the app of the job's user. Run as root through pkexec by the app:
#   pkexec /usr/lib/kel-vantrel/queues.sh install|uninstall
# (the package's polkit action com.brindle.vantrel.queues names this path), and by the
# package's removal script. Installed root-owned, mode 0755, with kel-vantrel.ppd beside it; the
# app refuses to run it otherwise.
#
# The queue's PPD lets the printing system's own filters turn documents (text, PostScript, PDF
# and the rest) into a PDF of the paper the user chose, fitted to the printer's printable area;
# pictures the app reads itself (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC) pass unconverted, and the
# backend, which takes a PDF or such a picture, hands a picture over with the job's paper and
# orientation. Job operations need an authenticated user (local clients are known by their
# socket credentials, with no prompt), so nobody can hand a job to another user's app by naming
# that user.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

queue=KEL_VANTREL
old="KEL_VANTREL_WIFI KEL_VANTREL_USB"
ppd="$(dirname "$0")/kel-vantrel.ppd"

# Runs lpadmin with its messages on standard error, less the printing system's notice that
# PPD-based queues are deprecated: it speaks of a future version of the printing system, not of
# this queue, and nobody who sets a queue up can act on it.
lpadmin_quiet() {
    if said=$(lpadmin "$@" 2>&1); then status=0; else status=$?; fi
    printf '%s\n' "$said" | grep -v -e '^$' -e 'drivers are deprecated' >&2 || true
    return "$status"
}

# Whether the printing system's scheduler answers (lpstat says "scheduler is running").
scheduler_running() {
    LC_ALL=C lpstat -r 2>/dev/null | grep -qx 'scheduler is running'
}

remove() {
    if lpstat -p "$1" >/dev/null 2>&1; then
        lpadmin -x "$1"
    fi
}

case "${1:-}" in
install)
    if [ ! -r "$ppd" ]; then
        echo "queues.sh: $ppd is missing - install the KEL VANTREL package again" >&2
        exit 1
    fi
    for q in $old; do remove "$q"; done
    # A failed job ends alone; the queue goes on with the next one.
    if lpadmin_quiet -p "$queue" -E -v vantrel:/wifi -P "$ppd" -D "KEL VANTREL" \
        -o printer-error-policy=abort-job -o printer-is-shared=false \
        -o printer-op-policy=authenticated; then
        exit 0
    else
        status=$?
    fi
    # lpadmin only says it cannot connect: say why, and what to do.
    if ! scheduler_running; then
        echo "queues.sh: the printing system (CUPS) is not running - start it with" \
            "\"sudo systemctl start cups\" and set the queue up again" >&2
    fi
    exit "$status"
    ;;
uninstall)
    for q in $queue $old; do remove "$q"; done
    ;;
*)
    echo "usage: queues.sh install|uninstall" >&2
    exit 2
    ;;
esac
