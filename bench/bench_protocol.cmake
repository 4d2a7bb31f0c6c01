set(links vs_device)
