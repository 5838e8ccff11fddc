def parse_config(path):
    with open(path) as f:
        data = yaml.safe_load(f)
    return {k.lower(): v for k, v in data.items()}
