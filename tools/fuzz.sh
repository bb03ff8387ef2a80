#!/usr/bin/env bash
# Placeholder until this step is built.
echo "tools/fuzz.sh: not built yet"
