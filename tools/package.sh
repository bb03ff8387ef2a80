#!/usr/bin/env bash
# Placeholder until this step is built.
echo "tools/package.sh: not built yet"
