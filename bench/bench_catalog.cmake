set(links vs_commands)
