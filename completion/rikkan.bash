# bash completion of rikkan's command line.
# shellcheck shell=bash
# Only the first argument is an option: -x and --list take a mailbox file,
# -mailto: an address; everything after those is ignored, so nothing more is
# offered. Works with or without the bash-completion package.

_rikkan() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local first=${COMP_WORDS[1]:-}
  COMPREPLY=()
  case $COMP_CWORD in
    1)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-x -n -mailto: --list --help --version' -- "$cur")
        # The address is joined to -mailto: or follows it.
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == -mailto: ]]; then
          compopt -o nospace 2>/dev/null
        fi
        return 0
      fi
      ;;
    2)
      # -x (in either case, also /x) and --list (only so) take a mailbox.
      [[ ${first,,} == [-/]x || $first == --list ]] || return 0
      ;;
    *)
      return 0
      ;;
  esac
  # Mailbox file names, and directories on the way to them.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}
complete -F _rikkan rikkan
