"""Files of the Trusty stand-in's root ($FPTA_ROOT) for the Python client's tests: reading
them, writing them through a temporary file and rename (the TA reads some at every call),
and the stand-in clock."""

import os


def root_path(name):
    return os.path.join(os.environ["FPTA_ROOT"], name)


def root_file(name):
    with open(root_path(name), "rb") as f:
        return f.read()


def write_root_file(name, content):
    path = root_path(name)
    with open(path + ".tmp", "w") as f:
        f.write(content)
    os.rename(path + ".tmp", path)


def set_clock_ms(ms):
    write_root_file("clock", "%d 0\n" % (ms * 1000000))
