#!/usr/bin/env bash
# The manual pages as a person reads them: each is rendered with man (groff's warnings on), and the
# text must show no warning and no words that a font macro glued together (".IR PORT ): the name"
# renders as "PORT):thename,thefamily").
#   check_manpages.sh PAGE.1...
set -euo pipefail
command -v man >/dev/null || { echo "FAIL: man is missing (scripts/test installs man-db)" >&2; exit 1; }
status=0
for page in "$@"; do
  warnings="$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null)" || true
  if [ -n "$warnings" ]; then
    echo "FAIL: $page: $warnings" >&2
    status=1
  fi
  glued="$(MANWIDTH=100 man -l "$page" 2>/dev/null |
    grep -nE '[[:alpha:]]\)[:,;][[:alpha:]]|[[:alpha:]]{2},[[:alpha:]]{3,},[[:alpha:]]' || true)"
  if [ -n "$glued" ]; then
    echo "FAIL: $page: words run together:" >&2
    echo "$glued" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "manual pages read well: $*"
exit "$status"
