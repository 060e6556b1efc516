# Bash completion for yapplication: commands, application ids (from
# `yapplication list-apps`), action names (from `yapplication list-actions`)
# and, after launch, file names. What the tool prints comes from desktop
# files on disk: it is only compared with the word typed, never expanded or
# evaluated, so a file name such as "$(cmd).desktop" stays plain text.

# Adds to COMPREPLY each line of $1 that begins with $2.
_yapplication_add_matches() {
  local line
  while IFS= read -r line; do
    [[ -n $line && $line == "$2"* ]] && COMPREPLY+=("$line")
  done <<<"$1"
}

_yapplication() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local command=${COMP_WORDS[1]}
  local commands=$'help\nversion\nlist-apps\nlaunch\naction\nlist-actions'
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    _yapplication_add_matches "$commands" "$cur"
    return 0
  fi
  case $command:$COMP_CWORD in
    help:2)
      _yapplication_add_matches "$commands" "$cur" ;;
    launch:2 | action:2 | list-actions:2)
      _yapplication_add_matches "$(yapplication list-apps 2>/dev/null)" "$cur" ;;
    action:3)
      _yapplication_add_matches "$(yapplication list-actions "${COMP_WORDS[2]}" 2>/dev/null)" "$cur" ;;
    launch:*)
      # Files to open: quoted and marked as file names by readline.
      compopt -o filenames 2>/dev/null
      local file
      while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$cur") ;;
  esac
  return 0
}
complete -F _yapplication yapplication
