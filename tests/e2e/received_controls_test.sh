#!/bin/bash
# What a far station sends never drives the terminal: the simulator's
# character-test station sends every byte value and escape sequences that
# would clear the screen, turn text red and set the window title. Control
# bytes are dropped (so the rest of each sequence shows as text), bytes from
# 0x7F up show as their code page 437 glyphs (0x9B, the 8-bit CSI, as ¢),
# and the screen, its colours, the cursor and the title are as before.
# Usage: received_controls_test.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/e2e_lib.sh"

start s 1
wait_started s "start" || e2e_finish
type_line s "C W1TEST"
wait_for s ' end$' "the character test" || e2e_finish

# The 32 control bytes give an empty line: their CR ends one, and the
# backspace before it does not go back into the row above. The line of
# 0xE0-0xFF ends with 0xFF, shown as a no-break space.
expected=(
    "Character test: every byte, 32 a line"
    ""
    " !\"#\$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "\`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"
    "Sequences: [2J[31mred[0m ¢2J ]0;title end"
)
snap s
first=$((21 - ${#expected[@]} + 1))
for i in "${!expected[@]}"; do
    r=$((first + i))
    got=$(snap_row s "$r")
    got=${got%$'\xc2\xa0'}
    [ "$got" = "${expected[$i]}" ] || fail "row $r is '$got', expected '${expected[$i]}'"
    # An empty line is never drawn: it keeps the window's colour.
    [ -z "${expected[$i]}" ] || expect_colour s "$r" 0 80 y "row $r drawn live, in yellow"
done
snap_row s 0 | grep -q '^ZELKA PACKET SYSTEM             W1TEST ' || fail "header row: '$(snap_row s 0)'"
expect_colour s 0 0 80 r "header row"
expect_colour s 22 0 80 r "rule over the input line"
expect_colour s 24 0 58 r "status line (the timer field turns yellow while it runs)"
snap_row s 24 | grep -q '^    ESC=DISC  F1=MON-OFF' || fail "status line: '$(snap_row s 24)'"
[ "$(cursor s)" = "23,0" ] || fail "cursor at $(cursor s), not on the input line"
[ "$(tm display -p -t s '#{alternate_on}')" = 0 ] || fail "the terminal switched to its alternate screen"
case $(tm display -p -t s '#{pane_title}') in *title*) fail "the window title was set by the far station" ;; esac
e2e_finish
