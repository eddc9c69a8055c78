"""A first look at corvane."""
import corvane

print("corvane", corvane.__version__)
