# The station page in headless Chromium over a kvxswitch on the simulator
# (web_page.py): live monitor, tables, hostile text, a stuck event stream;
# the screenshots stay in BUILD_DIR/artefacts/web.
#   bash web_page_test.sh BUILD_DIR SOURCE_DIR
set -u
exec /usr/bin/python3 "$2/tests/integration/web_page.py" "$1"
