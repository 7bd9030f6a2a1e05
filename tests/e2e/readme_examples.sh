#!/usr/bin/env bash
# Runs the README's examples for a PC as a reader would type them: the README's own PATH line,
# with its build folder replaced by BUILD (build/release after scripts/demo, build/dev under
# ctest), then every line of its code blocks that starts with one of the programs, in a folder
# of its own. The goggles' address is never used: 127.0.0.1 stands in for it.
#
#   tests/e2e/readme_examples.sh BUILD
#
# An example must end with the status its comment names ("exit status N"), else 0; one that runs
# until a signal gets SIGINT after a few seconds and must leave through its orderly exit (0). The
# peers' examples run beside a pelian-sim, which acks the sender. Uses the program's fixed ports:
# run it where nothing else holds them (scripts/demo and the test give it a network of its own).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
readme=$repo/README.md
status=0
ran=0

say() { echo "readme: $*" >&2; }

path_line=$(grep -E '^export PATH=' "$readme" | head -n 1)
[ -n "$path_line" ] || {
    say "README has no 'export PATH=' line"
    exit 1
}
cd "$repo"
eval "${path_line//\$PWD\/build\/release/$build}"
for prog in pelian-sim rclink-send pelian-broker pelian-monitor; do
    command -v "$prog" >/dev/null || {
        say "$prog not found on the README's PATH ($path_line)"
        exit 1
    }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill -INT "$sim_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# run LINE: one example, its comment cut off and the goggles' address replaced.
run() {
    local line=$1 cmd want=0 got out
    cmd=${line%%  #*}
    cmd=${cmd%"${cmd##*[![:space:]]}"}
    cmd=${cmd//192.168.1.50/127.0.0.1}
    cmd=${cmd//GOGGLES/127.0.0.1}
    if [[ $line =~ exit\ status\ ([0-9]+) ]]; then want=${BASH_REMATCH[1]}; fi
    out=$work/out.txt
    set +e
    timeout --preserve-status -s INT 6 bash -c "$cmd" >"$out" 2>&1
    got=$?
    set -e
    ran=$((ran + 1))
    if [ "$got" -eq "$want" ]; then
        say "ok      $cmd (status $got)"
    else
        say "FAILED  $cmd: status $got, want $want; its output:"
        tail -n 5 "$out" >&2
        status=1
    fi
}

# A "$ " session: each command's output must be the lines under it; "echo $?" the last status.
session_cmd=
session_out=
last=0
close_session() {
    [ -n "$session_cmd" ] || return 0
    local got
    if [ "$session_cmd" = 'echo $?' ]; then
        got=$last
    else
        set +e
        got=$(bash -c "$session_cmd" 2>&1)
        last=$?
        set -e
    fi
    ran=$((ran + 1))
    if [ "$got" = "${session_out%$'\n'}" ]; then
        say "ok      \$ $session_cmd"
    else
        say "FAILED  \$ $session_cmd: printed '$got', the README shows '${session_out%$'\n'}'"
        status=1
    fi
    session_cmd=
    session_out=
}

while IFS= read -r line; do
    case $line in
    '$ '*)
        close_session
        session_cmd=${line#\$ }
        continue
        ;;
    '> '*)
        session_out+="${line#> }"$'\n'
        continue
        ;;
    esac
    close_session
    if [[ $line == rclink-send* ]] && [ -z "$sim_pid" ]; then
        # The sender's examples need goggles to ack them: the simulator, as on a PC.
        pelian-sim --run-ms 120000 2>"$work/sim.err" &
        sim_pid=$!
        for _ in $(seq 200); do
            grep -q 'rclink: bound' "$work/sim.err" 2>/dev/null && break
            sleep 0.1
        done
    fi
    if [[ $line == pelian-broker* ]] && [ -n "$sim_pid" ]; then
        kill -INT "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
    run "$line"
done < <(
    # Output lines under a "$ " prompt belong to it; other lines are examples of their own.
    awk '/^```/ { inside = !inside; prompt = 0; next }
         inside && /^\$ / { print; prompt = 1; next }
         inside && prompt { print "> " $0; next }
         inside { print }' "$readme" |
        grep -E '^(\$ |> |(pelian-sim|rclink-send|pelian-broker|pelian-monitor)( |$))' |
        grep -vE '^[a-z-]+ \['
)
close_session
[ "$ran" -gt 0 ] || {
    say "no examples found in README"
    exit 1
}
exit "$status"
