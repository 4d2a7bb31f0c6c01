set(links vs_layout nlohmann_json::nlohmann_json)
