min 1e x 2e+ \ comment
"unterminated