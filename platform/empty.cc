// Placeholder for a platform library whose services are not written yet.
