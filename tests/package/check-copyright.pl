#!/usr/bin/perl
# Checks that a copyright file is machine-readable as Debian defines it, which
# lintian leaves to the source package: paragraphs of fields, a header that
# names the format, Files paragraphs that each give the copyright and the
# licence, and a text for every licence that is only named.
#   check-copyright.pl <copyright file>
use strict;
use warnings;
use Dpkg::Control::HashCore;

my $format = 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/';
my $file = shift or die "usage: $0 <copyright file>\n";

# Dies on a line that is neither a field nor a continuation.
sub paragraphs {
  open(my $handle, '<', $file) or die "cannot read $file: $!\n";
  my @read;
  while (1) {
    my $paragraph = Dpkg::Control::HashCore->new();
    last unless $paragraph->parse($handle, $file);
    push @read, $paragraph;
  }
  return @read;
}

my ($header, @paragraphs) = paragraphs();
die "$file is empty\n" unless $header;
die "$file does not name the format $format\n" unless ($header->{Format} // '') eq $format;

my (%named, %given);
for my $paragraph (@paragraphs) {
  my $license = $paragraph->{License} // die "$file has a paragraph without a licence\n";
  my ($names, $text) = split /\n/, $license, 2;
  if (defined $paragraph->{Files}) {
    die "$file: the files $paragraph->{Files} have no copyright\n" unless $paragraph->{Copyright};
  }
  if (defined $text) {
    $given{$names} = 1;
  } else {
    $named{$_} = 1 for split /\s+(?:or|and)\s+/, $names;
  }
}
my @missing = grep { !$given{$_} } sort keys %named;
die "$file names licences without their text: @missing\n" if @missing;
