# Bash completion for ysettings: commands, schemas, keys and, for enum and
# flags keys, their values. Schemas and keys come from ysettings itself;
# the words typed are passed to it as arguments only, never evaluated.
_ysettings() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local -a pre=()
  local first=1
  if [[ ${COMP_WORDS[1]} == --schemadir && $COMP_CWORD -gt 2 ]]; then
    pre=(--schemadir "${COMP_WORDS[2]}")
    first=3
  fi
  local n=$((COMP_CWORD - first))
  local cmd=${COMP_WORDS[first]}
  local IFS=$'\n'
  if ((n == 0)); then
    local cmds="help --version list-schemas list-relocatable-schemas list-keys list-children list-recursively range get set reset reset-recursively writable monitor"
    ((first == 1)) && cmds+=" --schemadir"
    IFS=' ' COMPREPLY=($(compgen -W "$cmds" -- "$cur"))
    return
  fi
  if [[ $cmd == --schemadir ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi
  local schema=${COMP_WORDS[first + 1]}
  case "$cmd:$n" in
    help:1)
      IFS=' ' COMPREPLY=($(compgen -W "list-schemas list-relocatable-schemas list-keys list-children list-recursively range get set reset reset-recursively writable monitor" -- "$cur")) ;;
    list-keys:1 | list-children:1 | list-recursively:1 | range:1 | get:1 | set:1 | reset:1 | reset-recursively:1 | writable:1 | monitor:1)
      COMPREPLY=($(compgen -W "$(ysettings "${pre[@]}" list-schemas 2>/dev/null)" -- "$cur")) ;;
    range:2 | get:2 | set:2 | reset:2 | writable:2 | monitor:2)
      COMPREPLY=($(compgen -W "$(ysettings "${pre[@]}" list-keys "$schema" 2>/dev/null)" -- "$cur")) ;;
    set:3)
      local range
      range=$(ysettings "${pre[@]}" range "$schema" "${COMP_WORDS[first + 2]}" 2>/dev/null)
      if [[ ${range%%$'\n'*} == enum ]]; then
        COMPREPLY=($(compgen -W "$(sed 1d <<<"$range" | tr -d "'")" -- "$cur"))
      fi ;;
  esac
}
complete -F _ysettings ysettings
