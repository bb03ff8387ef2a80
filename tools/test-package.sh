#!/usr/bin/env bash
# Placeholder until this step is built.
echo "tools/test-package.sh: not built yet"
