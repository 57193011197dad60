#!/bin/sh
# The folders vantorel-sweep writes when run in the checkout stay out of git, and its sources do not.
src=$1
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $src is not a git checkout"; exit 77; }
passed=0
failed=0
check() {  # expected ("ignored" or "kept") and a path
  if git -C "$src" check-ignore -q "$2"; then got=ignored; else got=kept; fi
  if [ "$got" = "$1" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $2 is $got, not $1"; fi
}
for path in sweep/runs.jsonl sweep/failures/baseline-seed3/contact_sheet.png sweep-baseline-seed3/summary.json \
  example_cell-results/runs.jsonl example_cell-results-five_bricks-seed7/runs.jsonl; do
  check ignored "$path"
done
for path in tools/sweep/new_file.cpp tests/sweep/new_test.cpp scenes/new.sweep.json; do
  check kept "$path"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
