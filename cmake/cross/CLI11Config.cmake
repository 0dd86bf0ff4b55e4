include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
nicfw_host_headers(CLI11::CLI11 CLI)
