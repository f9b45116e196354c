# The CI check that a run had no skipped test, on small result files: what
# it refuses, what it lets through, and that it names the test it refuses.
#   bash check_skips_test.sh BUILD_DIR SOURCE_DIR
set -u
check="$2/.ci/check-skips"
tmp=$(mktemp -d /tmp/molt-check-skips.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

case_xml() {  # NAME:STATUS[:MESSAGE] ...
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<testsuite name="t" tests="'$#'">'
    for entry in "$@"; do
        IFS=: read -r name status message <<<"$entry"
        echo "  <testcase name=\"$name\" classname=\"$name\" status=\"$status\">"
        [ -n "$message" ] && echo "    <skipped message=\"$message\"/>"
        echo "  </testcase>"
    done
    echo '</testsuite>'
}

failures=0
# what | expected status | the word its report must hold ("" for none) | the tests
cases=(
    "every test ran|0||Format.Run:run Screen.Draw:run"
    "a test failed: the run fails elsewhere, not here|0||Format.Run:fail"
    "a script that exited 77|1|script.kiss_backend_test|Format.Run:run script.kiss_backend_test:notrun:SKIP_RETURN_CODE=77"
    "a test that called GTEST_SKIP|1|SimCapture.Tshark|SimCapture.Tshark:notrun:SKIP_REGULAR_EXPRESSION_MATCHED"
    "a disabled test|1|Old.Thing|Old.Thing:disabled"
    "the one skip that is allowed|0||TickCounter.CountsFromLocalMidnight:notrun:SKIP_REGULAR_EXPRESSION_MATCHED"
    "an allowed skip does not cover another|1|Other.Test|TickCounter.CountsFromLocalMidnight:notrun:x Other.Test:notrun:y"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what expected word tests <<<"$c"
    # shellcheck disable=SC2086
    case_xml $tests >"$tmp/results.xml"
    python3 "$check" "$tmp/results.xml" 2>"$tmp/report"
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL: $what: status $status, expected $expected"; cat "$tmp/report"
        failures=$((failures + 1))
    elif [ -n "$word" ] && ! grep -q "$word" "$tmp/report"; then
        echo "FAIL: $what: the report does not name $word"; cat "$tmp/report"
        failures=$((failures + 1))
    elif [ -z "$word" ] && [ -s "$tmp/report" ]; then
        echo "FAIL: $what: said something on a good run"; cat "$tmp/report"
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
done

# Results that are not there or not XML are an error of their own.
printf 'not xml' >"$tmp/broken.xml"
for input in "$tmp/missing.xml" "$tmp/broken.xml"; do
    python3 "$check" "$input" 2>"$tmp/report"
    status=$?
    if [ "$status" -ne 2 ] || ! grep -q "cannot read the test results" "$tmp/report"; then
        echo "FAIL: $input: status $status"; cat "$tmp/report"
        failures=$((failures + 1))
    else
        echo "ok: $(basename "$input") is refused as unreadable"
    fi
done

[ "$failures" -eq 0 ] || { echo "FAIL: $failures case(s)"; exit 1; }
echo "PASS"
