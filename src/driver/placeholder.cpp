namespace quellarion {}
