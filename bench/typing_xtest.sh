#!/bin/sh
# Runs the typing benchmark against a private Xvfb: bench/typing_xtest.sh build/bench/typing_xtest
set -eu
here=$(dirname "$0")
exec "$here/../tests/integration/input/run_under_xvfb.sh" "$@"
