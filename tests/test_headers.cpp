// The file the precompiled headers of the test code are made with; it holds nothing itself.
