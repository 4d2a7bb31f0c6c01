set(links vs_device_link)
