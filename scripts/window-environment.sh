# Sourced by scripts/test and scripts/run: the environment the client's
# windows run in, the same for the tests and the demo.
#
# The windows paint with Skia on the processor: its GPU painting goes through
# Mesa's software GL here (no GPU under Xvfb), whose worker thread has crashed
# a page under load.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING="${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}"
