# Its own binary: it replaces the global allocation functions to watch sizes.
pyrrox_test(json_list_growth_test LABEL unit FOLDER json SOURCES foundation/json/list_growth_test.cpp)
