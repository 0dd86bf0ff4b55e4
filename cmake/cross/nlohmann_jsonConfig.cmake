include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
nicfw_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_VERSION 3.11.2)
