"""Answers of the Digital Annealer service that the v1/v2 and the v3 client tests both script."""

# The service's refusal of one request more than it takes at once.
LIMIT = {"status": 429, "json": {"message": [{"message": "Exceed limit of number of request."}]}}
# Its answer to a job it does not know (any more).
INVALID_JOB = {"status": 404, "json": {"message": [{"message": "Invalid job ID. gone"}]}}
