fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() < 2 {
        eprintln!("usage: {} <file>", args[0]);
        std::process::exit(2);
    }
}
