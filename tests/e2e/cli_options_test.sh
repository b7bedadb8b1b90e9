#!/bin/bash
# The command line: --help lists every option, and bad options end with status 2 and a clear message;
# --help, the error message and the README name the same thinking levels; a deleted working folder
# ends with one clear error.
set -u
bin="${ZEMBLE_BIN:?ZEMBLE_BIN must name the zemble binary}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

help=$("$bin" --help); rc=$?
check "--help exits 0" '[ $rc -eq 0 ]'
for opt in --exit --no-index --usage --full-auto --no-clarify --clarify --no-build --build --no-test \
           --test --no-commit --commit --yolo --thinking --llm-family --focus --ignore; do
  check "--help lists $opt" 'grep -q -- "$opt" <<<"$help"'
done

expect_usage_error() {  # name, expected message part, arguments...
  local name=$1 want=$2; shift 2
  local err; err=$("$bin" "$@" 2>&1 </dev/null); local rc=$?
  check "$name exits 2 (got $rc)" '[ $rc -eq 2 ]'
  check "$name says: $want" 'grep -qF -- "$want" <<<"$err"'
}
expect_usage_error "unknown option" "--bogus" --bogus
expect_usage_error "bad thinking level" "Invalid --thinking value: huge (expected: default|fast|more|max)" --thinking huge
expect_usage_error "bad family" "Invalid --llm-family value: x (pass only a family name: openai|gemini|anthropic|xai|openrouter)" --llm-family x
expect_usage_error "comma list" "Do not pass comma-separated lists." --focus a,b
expect_usage_error "missing value" "--thinking" --thinking

# The thinking levels each of the three lists, as sorted words.
words() { tr -c 'a-z\n' '\n' | grep -v -e '^$' -e '^or$' | sort | tr '\n' ' '; }
in_help=$(sed -n 's/.*--thinking VALUE.*#thinking(...): //p' <<<"$help" | words)
in_error=$("$bin" --thinking huge 2>&1 | sed -n 's/.*(expected: \(.*\))/\1/p' | words)
in_readme=$(sed -n 's/.*`#thinking(<\([^>]*\)>)`.*/\1/p' "${ZEMBLE_SOURCE_DIR:?}/README.md" | words)
check "--help lists thinking levels" '[ -n "$in_help" ]'
check "error and --help agree ($in_error / $in_help)" '[ "$in_error" = "$in_help" ]'
check "README and --help agree ($in_readme / $in_help)" '[ "$in_readme" = "$in_help" ]'

# Started in a folder that was deleted under the shell.
mkdir "$work/gone"
err=$(cd "$work/gone" && rmdir "$work/gone" && HOME="$work" "$bin" 2>&1 </dev/null); rc=$?
check "a deleted working folder exits 1 (got $rc)" '[ $rc -eq 1 ]'
check "a deleted working folder is named once: $err" \
  '[ "$(grep -c "cannot read the working directory" <<<"$err")" = 1 ] && ! grep -q "terminate" <<<"$err"'
exit $fail
