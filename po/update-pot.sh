#!/usr/bin/env bash
# update-pot.sh SOURCE_DIR OUTPUT: writes the message template of the
# "yexa20" domain, taken from every source file of the translated tools and
# of the platform code that translates in their domain.
#
# Keywords: _ and N_ (the tools), P_ (the platform's own texts, such as the
# option parser's headings), and the domain-taking y_dgettext and dgettext.
# Option descriptions and argument names are marked with N_ in the tools'
# option tables and translated by the option parser.
set -euo pipefail
src=$1
out=$2
cd "$src"
mapfile -t files < <(grep -rlE '\b(_|N_|P_|y_dgettext|dgettext)\(' --include='*.cc' yio platform | sort)
xgettext --from-code=UTF-8 --language=C++ --sort-by-file \
  --package-name=yexa --package-version=2.0 \
  --add-comments=TRANSLATORS: \
  --keyword=_ --keyword=N_ --keyword=P_ --keyword=y_dgettext:2 --keyword=dgettext:2 \
  -o "$out" "${files[@]}"
