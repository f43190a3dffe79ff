"""Plot managers: a static image (`pltmanager`) and an HTML page (`plymanager`)."""
