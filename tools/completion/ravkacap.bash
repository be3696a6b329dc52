# bash completion for ravkacap: commands, options and image operations.
# It offers the long options; their short forms (-d, -c, -o, -f, -t, -q)
# complete their values as the long ones do.
# Installed as share/bash-completion/completions/ravkacap; source it by hand
# (. tools/completion/ravkacap.bash) to try it from the source tree.

_ravkacap_commands="list info status capture check reboot upgrade image record trace fprint-bridge params get set help"
# The names that get and set take in place of a parameter code.
_ravkacap_parameters="width height resolution capture-mode image-bytes status-snapshot core-option-0 serial-number
  aux-text"
_ravkacap_image_operations="enhance stretch box-mean mean3x3 levels invert smooth lattice whiten despike
  binarize measure erode erode-clipped dilate stamp open close skeleton thin or and diff flip mirror
  rotate180 fit crop resize scale resample"

# The options of a command, or of "image OPERATION", but --help.
_ravkacap_options()
{
    local command=$1 operation=$2
    case $command in
        list) echo "--json" ;;
        info | status | check | params) echo "--device --json" ;;
        reboot | upgrade | get) echo "--device" ;;
        set) echo "--device --basic" ;;
        capture) echo "--device --raw --count --out --format --timeout --enhance --overwrite --append --start --name --quiet --json" ;;
        record) echo "--device --frames --out --format --overwrite" ;;
        trace) echo "--csv --json --plot" ;;
        fprint-bridge) echo "--socket --device --read-within --placement-frames --json" ;;
        help) ;;
        image)
            case $operation in
                erode | erode-clipped | dilate | stamp | open | close)
                    echo "--format --raw --element --disc --cells" ;;
                skeleton) echo "--format --raw --element" ;;
                thin | or | and | diff) echo "--format --raw" ;;
                stretch) echo "--format --in-low --in-high --out-low --out-high" ;;
                box-mean) echo "--format --radius" ;;
                fit) echo "--format --width --height --flip" ;;
                crop) echo "--format --width --height --x --y --invert --from-bottom" ;;
                resize | resample) echo "--format --width --height" ;;
                scale) echo "--format --factor" ;;
                "") ;;
                *) echo "--format" ;;
            esac ;;
    esac
}

# The long option a short one stands for (-c is --count), or the word.
_ravkacap_long_name()
{
    case $1 in
        -d) echo --device ;;
        -c) echo --count ;;
        -o) echo --out ;;
        -f) echo --format ;;
        -t) echo --timeout ;;
        -q) echo --quiet ;;
        -h) echo --help ;;
        *) echo "$1" ;;
    esac
}

# Options that take a value: the next word is that value.
_ravkacap_takes_value()
{
    case $(_ravkacap_long_name "$1") in
        --device | --count | --out | --format | --timeout | --element | --disc | --cells | --in-low | --in-high | \
            --out-low | --out-high | --radius | --width | --height | --x | --y | --factor | --frames | --csv | \
            --plot | --socket | --read-within | --placement-frames | --start | --name) return 0 ;;
    esac
    return 1
}

_ravkacap()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=$(_ravkacap_long_name "${COMP_WORDS[COMP_CWORD - 1]}")
    COMPREPLY=()

    # The command and the image operation, skipping options and their values.
    # arguments counts the words after them.
    local command="" operation="" word i arguments=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            _ravkacap_takes_value "$word" && ((i++))
        elif [[ -z $command ]]; then
            command=$word
        elif [[ $command == image && -z $operation ]]; then
            operation=$word
        else
            arguments=$((arguments + 1))
        fi
    done

    if _ravkacap_takes_value "$prev"; then
        case $prev in
            --format) mapfile -t COMPREPLY < <(compgen -W "png pgm" -- "$cur") ;;
            --element) mapfile -t COMPREPLY < <(compgen -W "101 102 103 104" -- "$cur") ;;
            --out)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
            --cells | --csv | --plot | --socket)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        esac
        return 0
    fi

    if [[ $cur == -* ]]; then
        local options
        if [[ -z $command ]]; then
            options="--device --help --version"
        else
            options="$(_ravkacap_options "$command" "$operation") --help"
        fi
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi

    case $command in
        "") mapfile -t COMPREPLY < <(compgen -W "$_ravkacap_commands" -- "$cur") ;;
        help)
            if [[ $prev == help ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$_ravkacap_commands" -- "$cur")
            elif [[ $prev == image ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$_ravkacap_image_operations" -- "$cur")
            fi ;;
        trace)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        image)
            if [[ -z $operation ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$_ravkacap_image_operations" -- "$cur")
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi ;;
        upgrade)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        get | set)
            # The parameter is the first argument; set's value is a number.
            if ((arguments == 0)); then
                mapfile -t COMPREPLY < <(compgen -W "$_ravkacap_parameters" -- "$cur")
            fi ;;
    esac
    return 0
}

complete -F _ravkacap ravkacap
