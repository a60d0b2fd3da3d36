# bash completion for velmark                              -*- shell-script -*-
# Generated from the command table of velmark 0.1.0 by tools/docgen.cpp; do not edit.

# Completes the current word ($cur) as a value of the given kind.
_velmark_value()
{
    case $1 in
        yaml)
            if declare -F _filedir >/dev/null; then _filedir yaml; else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
        file)
            if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
        dir)
            if declare -F _filedir >/dev/null; then _filedir -d; else COMPREPLY=($(compgen -d -- "$cur")); fi ;;
        words:*)
            COMPREPLY=($(compgen -W "${1#words:}" -- "$cur")) ;;
        snapshot)
            # The names first, in velmark's order (newest first), then files.
            _velmark_names snapshot
            compopt -o nosort 2>/dev/null
            if declare -F _filedir >/dev/null; then _filedir yaml; else COMPREPLY+=($(compgen -f -- "$cur")); fi ;;
        package)
            _velmark_names package ;;
        *)
            COMPREPLY=() ;;
    esac
}

# Adds the names of kind $1 that velmark lists for $cur, with the -b and -s
# already on the command line (words, cword: those of _velmark).
_velmark_names()
{
    local i value forward=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -b|--build-constraints|-s|--tarvel-snapshots-path|-C|--directory)
                ((i + 1 < cword)) || continue
                value=${words[i + 1]} ;;
            --build-constraints=*|--tarvel-snapshots-path=*|--directory=*)
                value=${words[i]#*=} ;;
            *)
                continue ;;
        esac
        # A leading ~, alone or before a /, is the home directory: the shell
        # expands it only when it runs the command.
        [[ $value == \~ || $value == \~/* ]] && value=$HOME${value#\~}
        case ${words[i]} in
            *=*) forward+=("${words[i]%%=*}=$value") ;;
            *) forward+=("${words[i]}" "$value") ;;
        esac
    done
    local IFS=$'\n'
    COMPREPLY+=($(command velmark __complete "${forward[@]}" -- "$1" "$cur" 2>/dev/null))
}

_velmark()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

    # The value of one of the root's options, which may follow the
    # subcommand too.
    case $prev in
        -C|--directory) _velmark_value 'dir'; return ;;
        --color) _velmark_value 'words:auto always never'; return ;;
    esac

    # The subcommand: the first word that is neither an option nor the value
    # of one of the root's options that take the next word.
    local i sub= subpos=0 skip=false
    for ((i = 1; i < cword; i++)); do
        if $skip; then
            skip=false
        elif [[ " -C --directory --color " == *" ${words[i]} "* ]]; then
            skip=true
        elif [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            subpos=$i
            break
        fi
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-V --version -C --directory --color -h --help' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'add add-loop affected causes changes clear diff-snapshot disabled grandfather history maintainers multiple notify outdated package-info packages site snapshots why help' -- "$cur"))
        fi
        return
    fi

    # groups: the options, aliases joined by "|"; values: those that take a
    # value; positionals: how each positional argument is completed.
    local groups= values= positionals=() repeats=0
    case $sub in
        add)
            groups='-b|--build-constraints --dry-run -h|--help'
            values='-b|--build-constraints'
            positionals=('file')
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        add-loop)
            groups='-b|--build-constraints --clear --target -h|--help'
            values='-b|--build-constraints --target'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --target) _velmark_value 'none'; return ;;
            esac
            ;;
        affected)
            groups='-b|--build-constraints --json -s|--tarvel-snapshots-path -h|--help'
            values='-b|--build-constraints -s|--tarvel-snapshots-path'
            positionals=('snapshot' 'snapshot')
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
            esac
            ;;
        causes)
            groups='-b|--build-constraints --top --releases --packages --json --dot -h|--help'
            values='-b|--build-constraints --top'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --top) _velmark_value 'none'; return ;;
            esac
            ;;
        changes)
            groups='-b|--build-constraints --since --since-file --json -h|--help'
            values='-b|--build-constraints --since --since-file'
            positionals=('package')
            repeats=1
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --since) _velmark_value 'none'; return ;;
                --since-file) _velmark_value 'yaml'; return ;;
            esac
            ;;
        clear)
            groups='-b|--build-constraints --dry-run -h|--help'
            values='-b|--build-constraints'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        diff-snapshot)
            groups='--mode --ignore-file --json -s|--tarvel-snapshots-path -h|--help'
            values='--mode --ignore-file -s|--tarvel-snapshots-path'
            positionals=('snapshot' 'snapshot')
            case $prev in
                --mode) _velmark_value 'words:text cabal'; return ;;
                --ignore-file) _velmark_value 'file'; return ;;
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
            esac
            ;;
        disabled)
            groups='-b|--build-constraints --json --top --dot -h|--help'
            values='-b|--build-constraints --top'
            positionals=('package')
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --top) _velmark_value 'none'; return ;;
            esac
            ;;
        grandfather)
            groups='-b|--build-constraints --json -h|--help'
            values='-b|--build-constraints'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        history)
            groups='-s|--tarvel-snapshots-path --json --since -h|--help'
            values='-s|--tarvel-snapshots-path --since'
            positionals=('package')
            repeats=1
            case $prev in
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
                --since) _velmark_value 'snapshot'; return ;;
            esac
            ;;
        maintainers)
            groups='-b|--build-constraints --json -h|--help'
            values='-b|--build-constraints'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        multiple)
            groups='-b|--build-constraints --json -h|--help'
            values='-b|--build-constraints'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        notify)
            groups='-b|--build-constraints --json --since --since-file --max-chars -h|--help'
            values='-b|--build-constraints --since --since-file --max-chars'
            positionals=('package')
            repeats=1
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --since) _velmark_value 'none'; return ;;
                --since-file) _velmark_value 'yaml'; return ;;
                --max-chars) _velmark_value 'none'; return ;;
            esac
            ;;
        outdated)
            groups='-b|--build-constraints --ignore-file --package-db --json -h|--help'
            values='-b|--build-constraints --ignore-file --package-db'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --ignore-file) _velmark_value 'file'; return ;;
                --package-db) _velmark_value 'file'; return ;;
            esac
            ;;
        package-info)
            groups='-s|--tarvel-snapshots-path -b|--build-constraints -n|--no-search-snapshots --package-db --json -h|--help'
            values='-s|--tarvel-snapshots-path -b|--build-constraints --package-db'
            positionals=('package')
            repeats=1
            case $prev in
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                --package-db) _velmark_value 'file'; return ;;
            esac
            ;;
        packages)
            groups='-b|--build-constraints --disabled --json -h|--help'
            values='-b|--build-constraints'
            positionals=()
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        site)
            groups='-b|--build-constraints -s|--tarvel-snapshots-path --since --since-file --pictures -h|--help'
            values='-b|--build-constraints -s|--tarvel-snapshots-path --since --since-file --pictures'
            positionals=('dir')
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
                --since) _velmark_value 'none'; return ;;
                --since-file) _velmark_value 'yaml'; return ;;
                --pictures) _velmark_value 'none'; return ;;
            esac
            ;;
        snapshots)
            groups='-s|--tarvel-snapshots-path --series --json -h|--help'
            values='-s|--tarvel-snapshots-path --series'
            positionals=()
            case $prev in
                -s|--tarvel-snapshots-path) _velmark_value 'dir'; return ;;
                --series) _velmark_value 'words:nightly lts'; return ;;
            esac
            ;;
        why)
            groups='-b|--build-constraints --json --dot -h|--help'
            values='-b|--build-constraints'
            positionals=('package')
            repeats=1
            case $prev in
                -b|--build-constraints) _velmark_value 'yaml'; return ;;
            esac
            ;;
        help)
            groups='-h|--help'
            values=''
            positionals=('words:add add-loop affected causes changes clear diff-snapshot disabled grandfather history maintainers multiple notify outdated package-info packages site snapshots why help')
            ;;
        *)
            return ;;
    esac
    $split && return

    local group used w options=
    if [[ $cur == -* ]]; then
        # Every option may be given once: offer only those not given yet.
        for group in $groups; do
            used=false
            for ((i = subpos + 1; i < cword; i++)); do
                w=${words[i]%%=*}
                [[ "|$group|" == *"|$w|"* ]] && used=true
            done
            $used || options+=" ${group//|/ }"
        done
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Which positional argument is being typed: count the words after the
    # subcommand that are neither options nor their values.
    local n=0 skip=false
    for ((i = subpos + 1; i < cword; i++)); do
        if $skip; then
            skip=false
            continue
        fi
        case ${words[i]} in
            --*=*) ;;
            -*) [[ " ${values//|/ } " == *" ${words[i]} "* ]] && skip=true ;;
            *) ((n++)) ;;
        esac
    done
    # The last positional argument may take every word that is left.
    ((n >= ${#positionals[@]} && repeats)) && n=$((${#positionals[@]} - 1))
    if ((n < ${#positionals[@]})); then
        _velmark_value "${positionals[n]}"
    fi
} &&
    complete -F _velmark velmark

# ex: filetype=sh
