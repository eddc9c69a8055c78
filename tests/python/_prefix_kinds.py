"""The four class families named by prefix (Binary, BinaryInt, Ising, IsingInt):
what the constraint and model tests both need to know about each."""
from dataclasses import dataclass

import corvane

PREFIXES = ["Binary", "BinaryInt", "Ising", "IsingInt"]


@dataclass(frozen=True)
class PrefixKind:
    prefix: str

    @property
    def is_int(self):
        return self.prefix.endswith("Int")

    @property
    def binary(self):
        return self.prefix.startswith("Binary")

    @property
    def partner(self):
        return type(self)(self.prefix[:-3] if self.is_int else self.prefix + "Int")

    @property
    def real(self):
        return type(self)(self.prefix[:-3]) if self.is_int else self

    def cls(self, suffix):
        return getattr(corvane, self.prefix + suffix)

    @property
    def poly(self):
        return self.cls("Poly")

    @property
    def number(self):
        return int if self.is_int else float

    @property
    def symbol(self):
        return "q" if self.binary else "s"

    def __repr__(self):
        return self.prefix
