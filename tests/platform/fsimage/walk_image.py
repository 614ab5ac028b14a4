"""Walks one tree of an image with pycdlib and prints every entry: "path<TAB>hash" for files
(the tests' FNV-1a hash of the bytes) and "path/<TAB>-" for folders. Raises on any defect
pycdlib finds, which the test reports as a failure. The facade "rr" walks the primary tree by
its Rock Ridge names, which may hold any byte: each path is printed as hex."""
import sys

import pycdlib


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h ^ len(data)


def walk_rock_ridge(iso, mode):
    # pycdlib's walk() decodes names as UTF-8; the records hold the bytes.
    def visit(iso_path, rr_path):
        for rec in iso.list_children(iso_path=iso_path):
            if rec.is_dot() or rec.is_dotdot():
                continue
            name = rec.rock_ridge.name()
            path = rr_path + name
            child = iso_path.rstrip('/') + '/' + rec.file_identifier().decode('ascii')
            if rec.is_dir():
                print((path + b'/').hex() + '\t-')
                visit(child, path + b'/')
            elif mode == 'hash':
                with iso.open_file_from_iso(iso_path=child) as fp:
                    print(path.hex() + '\t' + str(fnv(fp.read())))
            else:
                print(path.hex() + '\t-')
    visit('/', b'')


def main():
    image, facade, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    iso = pycdlib.PyCdlib()
    iso.open(image)
    if facade == 'rr':
        walk_rock_ridge(iso, mode)
        iso.close()
        return
    key = {'iso': 'iso_path', 'joliet': 'joliet_path', 'udf': 'udf_path'}[facade]
    for root, dirs, files in iso.walk(**{key: '/'}):
        base = '' if root == '/' else root.lstrip('/') + '/'
        for d in dirs:
            print(base + d + '/\t-')
        for f in files:
            path = root.rstrip('/') + '/' + f
            if mode == 'hash':
                with iso.open_file_from_iso(**{key: path}) as fp:
                    print(base + f + '\t' + str(fnv(fp.read())))
            else:
                print(base + f + '\t-')
    iso.close()


if __name__ == '__main__':
    main()
