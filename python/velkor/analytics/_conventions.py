"""What an analytics instrument shares with its product: the conventions it takes as
keywords, and the product's contract built from all of its keywords."""

from __future__ import annotations

from dataclasses import dataclass, fields
from functools import cached_property
from typing import Any

from velkor.products._schedule import Conventions, Terms


@dataclass(frozen=True, kw_only=True)
class Instrument(Conventions):
    """An instrument's keywords: its own and the conventions, as its product takes them."""

    @cached_property
    def _terms(self) -> Terms:
        return Terms(**{field.name: getattr(self, field.name) for field in fields(Conventions)})

    def _keywords(self) -> dict[str, Any]:
        """Every field, as the product's keywords."""
        return {field.name: getattr(self, field.name) for field in fields(self)}
