# Bash completion for the Yexa tools: ysettings, ydbus, yresource,
# yexa-compile-resources, yexa-compile-schemas, yexa-genmarshal, ytester,
# yobject-query and yio-querymodules.
# Installed once per tool name, so that bash-completion finds it for each.
#
# Words come from the line up to the cursor split on blanks, not from
# COMP_WORDS: bash also breaks words at ':' and '=', which schema paths,
# unique bus names and --option=VALUE contain. Candidates are read one per
# line and never word-split, and what the tools print on standard error
# stays off the terminal.

# Sets `words` (the words before the cursor) and `cur` (the word being
# typed, possibly empty).
_yexa_words() {
  local line=${COMP_LINE:0:COMP_POINT}
  read -r -a words <<<"$line"
  if [[ -z $line || $line == *[[:blank:]] ]]; then
    cur=
  else
    cur=${words[${#words[@]} - 1]}
    unset 'words[${#words[@]}-1]'
  fi
}

# Fills COMPREPLY from the candidates on standard input (one per line) that
# begin with $cur. Bash replaces only the part of the word after its last
# ':' or '=', so that part is what each reply holds. A candidate ending in
# '/', ':' or '=' or in a blank is inserted as it is, with no blank added,
# so that the user can go on typing inside it.
_yexa_reply() {
  local c keep=${cur%"${cur##*[:=]}"}
  COMPREPLY=()
  local nospace=
  while IFS= read -r c; do
    [[ -z $c || $c != "$cur"* ]] && continue
    [[ $c == *[/:=\ ] ]] && nospace=1
    COMPREPLY+=("${c#"$keep"}")
  done
  if [[ $nospace ]]; then
    compopt -o nospace 2>/dev/null
    # Every reply then says itself whether a blank follows.
    local i
    for i in "${!COMPREPLY[@]}"; do
      [[ ${COMPREPLY[i]} == *[/:=\ ] ]] || COMPREPLY[i]+=' '
    done
  fi
}

# Folders below the typed prefix, each with a final '/' so that TAB goes on
# into it; with "files", the files there too.
_yexa_paths() {
  local prefix=$1 what=$2 p
  while IFS= read -r p; do
    if [[ -d $p ]]; then
      printf '%s/\n' "$p"
    elif [[ $what == files ]]; then
      printf '%s\n' "$p"
    fi
  done < <(compgen -f -- "$prefix")
}

# The words of the options and their values: after OPTION= or a separate
# value word. Arguments: the typed word, the word before it, then
# "--option=kind" pairs (kind: dir, file or none) for options with values.
_yexa_option_value() {
  local word=$1 prev=$2 pair name kind
  shift 2
  for pair; do
    name=${pair%%=*} kind=${pair#*=}
    if [[ $word == "$name="* ]]; then
      _yexa_paths "${word#*=}" "$kind" | sed "s|^|$name=|"
      return 0
    fi
    if [[ $prev == "$name" ]]; then
      _yexa_paths "$word" "$kind"
      return 0
    fi
  done
  return 1
}

_ysettings() {
  local words cur
  _yexa_words
  local -a pre=()
  local first=1
  if [[ ${words[1]} == --schemadir && ${#words[@]} -gt 2 ]]; then
    pre=(--schemadir "${words[2]}")
    first=3
  elif [[ ${words[1]} == --schemadir=* ]]; then
    pre=(--schemadir "${words[1]#*=}")
    first=2
  fi
  local n=$((${#words[@]} - first))
  local commands='list-schemas list-relocatable-schemas list-keys list-children list-recursively
range get set reset reset-recursively writable monitor'
  if [[ ${#words[@]} -eq 2 && ${words[1]} == --schemadir ]]; then
    _yexa_reply < <(_yexa_paths "$cur" dirs)
    return
  fi
  if ((n == 0)); then
    if [[ $first == 1 && $cur == --schemadir=* ]]; then
      _yexa_reply < <(_yexa_option_value "$cur" "" --schemadir=dirs)
      return
    fi
    _yexa_reply < <(
      printf '%s\n' help --version $commands
      # ysettings takes the folder as the next word; "--schemadir=DIR",
      # when typed, is still completed and understood for the look-ups.
      ((first == 1)) && echo --schemadir
    )
    return
  fi
  local cmd=${words[first]} schema=${words[first + 1]} key=${words[first + 2]}
  case "$cmd:$n" in
    help:1)
      _yexa_reply < <(printf '%s\n' $commands) ;;
    list-keys:1 | list-children:1 | list-recursively:1 | range:1 | get:1 | set:1 | reset:1 | \
      reset-recursively:1 | writable:1 | monitor:1)
      if [[ $cur == *:* ]]; then
        # A relocatable schema's path: begin it, the rest is the user's.
        _yexa_reply < <([[ $cur == *: ]] && printf '%s/\n' "$cur")
        return
      fi
      _yexa_reply < <(
        ysettings "${pre[@]}" list-schemas 2>/dev/null </dev/null
        ysettings "${pre[@]}" list-relocatable-schemas 2>/dev/null </dev/null | sed 's/$/:/'
      ) ;;
    range:2 | get:2 | set:2 | reset:2 | writable:2 | monitor:2)
      _yexa_reply < <(ysettings "${pre[@]}" list-keys "$schema" 2>/dev/null </dev/null) ;;
    set:3)
      local range
      range=$(ysettings "${pre[@]}" range "$schema" "$key" 2>/dev/null </dev/null)
      case ${range%%$'\n'*} in
        enum) _yexa_reply < <(sed 1d <<<"$range" | tr -d "'") ;;
        # A flags value is a list, quoted for the shell: one flag to begin with.
        flags) _yexa_reply < <(sed -e 1d -e "s/.*/\"[&]\"/" <<<"$range") ;;
        "type b") _yexa_reply < <(printf '%s\n' true false) ;;
      esac ;;
  esac
}

# ydbus answers completion itself: the line and the cursor offset in, one
# candidate per line out (a trailing blank marks a finished word).
_ydbus() {
  local words cur
  _yexa_words
  _yexa_reply < <(ydbus complete "${COMP_LINE}" "${COMP_POINT}" 2>/dev/null </dev/null)
}

_yresource() {
  local words cur
  _yexa_words
  local i=1 section=()
  if [[ ${words[1]} == --section ]]; then
    ((${#words[@]} == 2)) && return  # a section name: nothing to offer before FILE
    section=(--section "${words[2]}")
    i=3
  fi
  local n=$((${#words[@]} - i)) cmd=${words[i]} file=${words[i + 1]}
  if ((n == 0)); then
    _yexa_reply < <(
      printf '%s\n' help sections list details extract
      ((i == 1)) && echo --section
    )
    return
  fi
  case "$cmd:$n" in
    help:1) _yexa_reply < <(printf '%s\n' sections list details extract) ;;
    sections:1 | list:1 | details:1 | extract:1) _yexa_reply < <(_yexa_paths "$cur" files) ;;
    list:2 | details:2 | extract:2)
      _yexa_reply < <(yresource "${section[@]}" list "$file" 2>/dev/null </dev/null) ;;
  esac
}

# The tools whose arguments are options and files.
_yexa_options_and_files() {
  local words cur options=$1 files=$2
  shift 2
  _yexa_words
  local prev=${words[${#words[@]} - 1]}
  if _yexa_option_value "$cur" "$prev" "$@" >/dev/null; then
    _yexa_reply < <(_yexa_option_value "$cur" "$prev" "$@")
  elif [[ $cur == -* ]]; then
    _yexa_reply < <(printf '%s\n' $options)
  else
    _yexa_reply < <(_yexa_paths "$cur" "$files")
  fi
}

_yexa_compile_resources() {
  _yexa_options_and_files '--help --target= --sourcedir= --generate --generate-header
--generate-source --generate-dependencies --manual-register --internal --c-name
--dependency-file=' files --target=files --sourcedir=dirs --dependency-file=files
}

_yexa_compile_schemas() {
  _yexa_options_and_files '--help --targetdir= --strict --dry-run --allow-any-name --schema-file=' \
    dirs --targetdir=dirs --schema-file=files
}

_yexa_genmarshal() {
  _yexa_options_and_files '--help --version --header --body --prefix= --skip-source --stdinc
--nostdinc --internal --valist-marshallers --y-fatal-warnings' files
}

_ytester() {
  _yexa_options_and_files '--help --version --y-fatal-warnings --keep-going --quiet --verbose
--seed= -k -l -m -p -s -o -q' files -o=files
}

# The qualifiers and the switches; the values of -r, -b, -i and -s are the
# user's own (type names, indent strings, a count).
_yobject_query() {
  local words cur
  _yexa_words
  case ${words[${#words[@]} - 1]} in
    -r | -b | -i | -s) COMPREPLY=() ;;
    *) _yexa_reply < <(printf '%s\n' froots tree -r -n -h -b -i -s) ;;
  esac
}

# Module folders only.
_yio_querymodules() {
  local words cur
  _yexa_words
  _yexa_reply < <(_yexa_paths "$cur" dirs)
}

complete -F _ysettings ysettings
complete -F _ydbus ydbus
complete -F _yresource yresource
complete -F _yexa_compile_resources yexa-compile-resources
complete -F _yexa_compile_schemas yexa-compile-schemas
complete -F _yexa_genmarshal yexa-genmarshal
complete -F _ytester ytester
complete -F _yobject_query yobject-query
complete -F _yio_querymodules yio-querymodules
