// Keeps test_support non-empty while the area has no shared helpers yet.
