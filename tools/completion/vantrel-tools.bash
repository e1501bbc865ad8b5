# Bash completion for mwctl and vantrel-launch. The words come from the programs' own --help at
# the moment of completion (subcommands, options, the values an option lists, files where the help
# says FILE), so the completion never falls behind the program. Installed as
# /usr/share/bash-completion/completions/mwctl and .../vantrel-launch.

# The --help text of the command line's program and subcommands so far; sets _vantrel_help.
_vantrel_help_of() {
  local program=$1
  shift
  _vantrel_help=$("$program" "$@" --help 2>/dev/null)
}

# The subcommand names a help text lists.
_vantrel_subcommands() {
  sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p' <<<"$_vantrel_help"
}

# The option names a help text lists (-o,--output FILE -> -o --output).
_vantrel_options() {
  sed -n 's/^  \(-[-a-zA-Z0-9,]*\).*/\1/p' <<<"$_vantrel_help" | tr ',' '\n'
}

# The help line of an option ("  -o,--output FILE.mcap REQUIRED ...").
_vantrel_option_line() {
  grep -E "^  (-[a-zA-Z0-9],)?$1( |,|$)|^  -[a-zA-Z0-9],$1( |$)" <<<"$_vantrel_help" | head -1
}

_vantrel_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local program=${COMP_WORDS[0]} path=() i word
  COMPREPLY=()
  _vantrel_help_of "$program"
  # Walk the words before the cursor: each that is a subcommand of the help so far goes deeper.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if grep -qxF -- "$word" <<<"$(_vantrel_subcommands)"; then
      path+=("$word")
      _vantrel_help_of "$program" "${path[@]}"
    fi
  done

  # The value of the option before the cursor: its choices, a file, or nothing to offer.
  if [[ $prev == -* && $cur != -* ]]; then
    local line
    line=$(_vantrel_option_line "$prev")
    if [[ $line =~ \{([^}]*)\} ]]; then
      mapfile -t COMPREPLY < <(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur")
      return 0
    fi
    if [[ $line =~ ^\ \ [-a-zA-Z0-9,]+\ +[A-Z] ]]; then
      [[ $line == *FILE* ]] && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
    fi
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_vantrel_options)" -- "$cur")
    return 0
  fi
  local subcommands
  subcommands=$(_vantrel_subcommands)
  if [[ -n $subcommands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    return 0
  fi
  # A positional the help calls a FILE: file names.
  if sed -n '/^Positionals:/,/^$/p' <<<"$_vantrel_help" | grep -q 'FILE'; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -o filenames -F _vantrel_complete mwctl vantrel-launch
