set(links vs_commands vs_platform_shell)
