# Script tests of the network built-ins start their peers with Python
# (tests/net/net_peer.py), curl and openssl.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
target_compile_definitions(test_run_scripts PRIVATE HVTEL_PYTHON="${Python3_EXECUTABLE}")
