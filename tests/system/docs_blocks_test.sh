#!/usr/bin/env bash
# Every shell block of the README and the docs pages says whether the page tests run it:
#   docs_blocks_test.sh PAGE...
# A ```sh block follows `<!-- run -->`, `<!-- run: NAME -->` or `<!-- session -->` (docs_page_test.sh
# runs it as written) or `<!-- not run: REASON -->` (a template for machines of one's own, a build or
# a benchmark of minutes, a command that needs root: the reason says which). So a block a reader
# pastes is either run by a test or says why not.
set -uo pipefail
status=0
for page in "$@"; do
  awk -v page="$page" '
    /^```/ {
      if (inblock) { inblock = 0; next }
      inblock = 1
      if ($0 ~ /^```(sh|bash|console)$/ && marker !~ /^<!-- (run(: [A-Za-z0-9_-]+)?|session|not run: .+) -->$/) {
        printf "%s:%d: a shell block without <!-- run --> or <!-- not run: REASON --> before it\n", page, NR
        bad = 1
      }
      next
    }
    !inblock && NF { marker = $0 }
    END { exit bad }
  ' "$page" || status=1
done
[ $status -eq 0 ] && echo "docs_blocks_test: every shell block of $# pages is run by a page test or says why not"
exit $status
