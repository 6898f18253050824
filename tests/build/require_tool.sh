#!/bin/sh
# require_tool.sh TOOL PACKAGE: stands in for a test whose tool is missing,
# so the test fails and says what to install instead of silently not being made.
echo "$1 not found: install the Debian package $2 (scripts/setup.sh does)" >&2
exit 1
