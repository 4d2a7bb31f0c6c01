set(links vs_dispatch)
