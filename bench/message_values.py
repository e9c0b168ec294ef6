# gdb: counts the calls of the message parser, the card-swipe value's two builders (from the
# message, and from its JSON form, as it comes through velorin serve) and the masking rule in
# the program it runs, and prints them when the program ends (bench/message_values.sh).
import gdb

counts = {}


class Counter(gdb.Breakpoint):
    def __init__(self, function):
        super().__init__(function, internal=True)
        self.function = function
        counts[function] = 0

    def stop(self):
        # A call through the PLT stops twice, in its stub and in the function: only the latter.
        if gdb.newest_frame().function() is not None:
            counts[self.function] += 1
        return False


for name in ("velorin::parseReaderMessage", "velorin::swipeFrom", "velorin::swipeFromJson",
             "velorin::maskCardNumbers"):
    Counter(name)


def report(_event):
    print("COUNTS " + " ".join("%s=%d" % (k.split("::")[1], v) for k, v in counts.items()),
          flush=True)


gdb.events.exited.connect(report)
gdb.events.stop.connect(lambda event: report(event) if isinstance(event, gdb.SignalEvent) else None)
