#!/usr/bin/env bash
# The bash completion of ravkacap: what it offers after typical words, and,
# given the built tool, that it knows the tool's commands, options and image
# operations as the tool's own help lists them.
#   check_completion.sh COMPLETION_FILE [TOOL]
set -uo pipefail
completion=$1
tool=${2:-}
# shellcheck source=/dev/null
. "$completion"
failures=0

# The words offered for a command line; the cursor is on its last word.
offered()
{
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _ravkacap
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect()
{
    local line=$1 wanted=$2 got
    got=$(offered "$line")
    if [[ $got != "$wanted" ]]; then
        echo "'$line': offered '$got', expected '$wanted'"
        failures=1
    fi
}

expect_within()
{
    local line=$1 word got
    got=" $(offered "$line") "
    for word in $2; do
        if [[ $got != *" $word "* ]]; then
            echo "'$line': '$word' is not offered (offered:$got)"
            failures=1
        fi
    done
}

expect "ravkacap ca" "capture"
expect "ravkacap --device 1 st" "status"
expect "ravkacap -" "--device --help --version"
expect "ravkacap capture --format " "pgm png"
expect "ravkacap capture --count " ""
expect "ravkacap --device 0 capture --raw --e" "--enhance"
expect "ravkacap capture --t" "--timeout"
expect "ravkacap list -" "--help --json"
expect "ravkacap help re" "reboot record"
expect "ravkacap help image thi" "thin"
expect "ravkacap image erode-" "erode-clipped"
expect "ravkacap image crop --f" "--format --from-bottom"
expect "ravkacap image open --element " "101 102 103 104"
expect "ravkacap image --format pgm sc" "scale"
expect "ravkacap image scale --" "--factor --format --help"
expect "ravkacap check 0x1 -" "--device --help --json"
expect "ravkacap record --f" "--format --frames"
expect "ravkacap trace --p" "--plot"
expect "ravkacap -d 1 st" "status"
expect "ravkacap capture -f " "pgm png"
expect "ravkacap capture -c 2 --e" "--enhance"
expect "ravkacap image invert -f " "pgm png"
expect "ravkacap get capture" "capture-mode"
expect "ravkacap set --device 1 --basic s" "serial-number status-snapshot"
expect "ravkacap set width " ""
expect "ravkacap params -" "--device --help --json"
expect_within "ravkacap " "list info status capture check reboot upgrade image params get set help"

# Files for images, firmware and cells; folders for --out.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shots" && touch "$work/shot.png" "$work/fw.bin"
expect "ravkacap image enhance $work/sh" "$work/shot.png $work/shots"
expect "ravkacap upgrade $work/f" "$work/fw.bin"
expect "ravkacap capture --out $work/s" "$work/shots"
expect "ravkacap record -o $work/s" "$work/shots"

if [[ -n $tool ]]; then
    words()
    {
        tr ' ' '\n' <<<"$1" | grep . | sort | tr '\n' ' '
    }
    # Commands: the two-column list under "Commands:" of ravkacap --help.
    tool_commands=$("$tool" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
    if [[ $(words "$tool_commands help") != $(words "$_ravkacap_commands") ]]; then
        echo "commands: the tool has '$(words "$tool_commands")', the completion '$(words "$_ravkacap_commands")'"
        failures=1
    fi
    # Image operations: the names that start the help's two-column lines.
    tool_operations=$("$tool" image --help | sed -n 's/^  \([a-z][a-z0-9-]*\)\( C\)\{0,1\}  *[^ ].*/\1/p')
    if [[ $(words "$tool_operations") != $(words "$_ravkacap_image_operations") ]]; then
        echo "image operations: the tool has '$(words "$tool_operations")', the completion '$(words "$_ravkacap_image_operations")'"
        failures=1
    fi
    # Each command's options, from the "  --name" and "  -x, --name" lines
    # of its help; a short name must stand for the same long one here.
    for command in $tool_commands; do
        for pair in $("$tool" "$command" --help |
            sed -n 's/^  \(-[a-z]\)\{0,1\}\(, \)\{0,1\}\(--[a-z][a-z-]*\).*/\1:\3/p'); do
            short=${pair%%:*} option=${pair#*:}
            if [[ $command != image && " $(_ravkacap_options "$command" "") " != *" $option "* ]]; then
                echo "$command: the completion lacks its option $option"
                failures=1
            fi
            if [[ -n $short && $(_ravkacap_long_name "$short") != "$option" ]]; then
                echo "$command: the completion takes $short for $(_ravkacap_long_name "$short"), the tool for $option"
                failures=1
            fi
        done
    done
fi

[[ $failures == 0 ]] && echo "the completion offers what the tool takes"
exit $failures
