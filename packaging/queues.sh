#!/bin/sh
# Sets up (install) or removes (uninstall) the KEL VANTREL print queue, whose jobs the
# vantrel backend hands to the app of the job's user. Run as root through pkexec by the app:
#   pkexec /bin/sh /usr/lib/kel-vantrel/queues.sh install|uninstall
# Installed root-owned, mode 0755; the app refuses to run it otherwise.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

queue=KEL_VANTREL
old="KEL_VANTREL_WIFI KEL_VANTREL_USB"

remove() {
    if lpstat -p "$1" >/dev/null 2>&1; then
        lpadmin -x "$1"
    fi
}

case "${1:-}" in
install)
    for q in $old; do remove "$q"; done
    # A failed job ends alone; the queue goes on with the next one.
    lpadmin -p "$queue" -E -v vantrel:/wifi -m raw -D "KEL VANTREL" \
        -o printer-error-policy=abort-job -o printer-is-shared=false
    ;;
uninstall)
    for q in $queue $old; do remove "$q"; done
    ;;
*)
    echo "usage: queues.sh install|uninstall" >&2
    exit 2
    ;;
esac
