// Carrier of the views precompiled header.
