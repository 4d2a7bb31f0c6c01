set(links vs_catalog)
