# Progress lines for long steps of the scripts (sourced, not run).
#
#   ticking NAME LABEL COMMAND...
#       runs COMMAND with its output passed through, and prints "NAME: still LABEL (N s)..."
#       whenever it has been silent for $PROGRESS_QUIET_S seconds (5 by default), so a slow
#       compile or test never looks like a hang. Returns COMMAND's status.

PROGRESS_QUIET_S=${PROGRESS_QUIET_S:-5}

ticking() {
    local name=$1 label=$2
    shift 2
    local start=$SECONDS
    (
        set -o pipefail
        "$@" 2>&1 | {
            local line status partial=""
            while :; do
                if IFS= read -r -t "$PROGRESS_QUIET_S" line; then
                    printf '%s\n' "$partial$line"
                    partial=""
                else
                    status=$?
                    if ((status > 128)); then
                        # A timed-out read keeps what it got of an unfinished line.
                        partial+=$line
                        printf '%s: still %s (%d s)...\n' "$name" "$label" $((SECONDS - start))
                    else
                        [[ -z $partial$line ]] || printf '%s\n' "$partial$line"
                        break
                    fi
                fi
            done
        }
    )
}

# "1 min 12 s" or "8 s".
duration_text() {
    local s=$1
    if ((s >= 60)); then
        printf '%d min %d s' $((s / 60)) $((s % 60))
    else
        printf '%d s' "$s"
    fi
}
