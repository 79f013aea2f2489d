#!/bin/sh
# Comments say what the code does in this system's own words: none refers to numbered sections
# of a text kept elsewhere (the pattern below), which a reader of this tree cannot follow.
# Usage: own_words_test.sh SOURCE_DIR
set -u
root=${1:?usage: own_words_test.sh SOURCE_DIR}
cd "$root" || exit 2
# Comment text only: after // or #, or inside a /* */ or a leading-star line.
found=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.sh' --include='*.cmake' \
        --include='CMakeLists.txt' \
        '(//|#|/\*|^ *\*).*(\b[Ss]teps? [0-9]+\b|\bParts? ([0-9]+|[IVX]+)\b|§ ?[0-9])' \
        app cli engine platform ui bench fuzz scripts cmake tests packaging CMakeLists.txt \
        2>/dev/null | grep -v '^tests/source/own_words_test.sh:')
if [ -n "$found" ]; then
    echo "Comments that number steps or parts of an outside text:" >&2
    echo "$found" >&2
    exit 1
fi
echo "No comment numbers steps or parts of an outside text."
