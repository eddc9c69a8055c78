"""A collection run in the middle of a call, whose finalizer changes what the call works on."""
import gc


class _Trap:
    """Its own reference cycle: the collector alone frees it, and then it runs act()."""

    def __init__(self, act):
        self.act, self.me = act, self

    def __del__(self):
        self.act()


def collected_during(act, call, k):
    """call() with a collection due at about its k-th allocation of an object the collector tracks,
    whose finalizer does act(); returns what call returned."""
    threshold = gc.get_threshold()
    # Everything made before sits out of the collections here, as a full
    # collection first would have left it: a full collection in a process
    # with the Ocean packages loaded takes about 0.1 s, and the tests call
    # this in loops. The freeze also sets the count to 0.
    gc.disable()
    gc.freeze()
    _Trap(act)
    gc.set_threshold(gc.get_count()[0] + k)
    gc.enable()
    try:
        return call()
    finally:
        gc.set_threshold(*threshold)
        gc.collect()
        gc.unfreeze()
