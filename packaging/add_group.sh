# The group of the suite's producers, which may write the gateway directory.
getent group kovrinx >/dev/null || groupadd --system kovrinx
