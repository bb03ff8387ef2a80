#!/usr/bin/env bash
# Placeholder until this step is built.
echo "tools/sanitize.sh: not built yet"
